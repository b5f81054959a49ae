// A shared library of this machine's architecture: an ELF file that is not a program.
extern "C" int orvane_release_library_answer() {
    return 42;
}
