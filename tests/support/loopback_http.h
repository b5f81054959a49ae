// HTTP sessions for the tests' own calls to the fakes, which listen on the
// loopback interface.
#pragma once

#include <libsoup/soup.h>

#include <memory>

namespace orvane::testing {

using SessionPtr = std::unique_ptr<SoupSession, decltype(&g_object_unref)>;

// A session that connects straight to the address it is given. A session's
// default is the system's proxy settings: a proxy named in the environment
// (http_proxy) or the desktop would then get the calls meant for the fakes,
// and every call would first wait for a proxy lookup on a worker thread.
inline SessionPtr loopback_session() {
    return SessionPtr(soup_session_new_with_options("proxy-resolver", nullptr, nullptr),
                      g_object_unref);
}

}  // namespace orvane::testing
