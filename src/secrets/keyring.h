// The keyring's own lane: every call to the secret store runs on one thread of
// its own, one at a time, so that an unlock prompt waiting for the user never
// holds a thread that other commands or fetches need. Calls that wait behind
// a prompt share its outcome, and closing never waits for a prompt.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "secrets/secrets.h"

namespace orvane::secrets {

enum class Op { Read, Write, Delete };

struct Request {
    Op op = Op::Read;
    Entry entry;
    std::string label;  // of a written item
    std::string value;  // the secret to write
};

// The storage layer as the lane calls it: `run` may wait for the user (an
// unlock prompt); `cancel`, called from another thread when the lane
// closes, makes a waiting call give up where the store can do so safely.
class Store {
  public:
    virtual ~Store() = default;
    virtual Outcome run(const Request& request) = 0;
    virtual void cancel() = 0;
};

// The Secret Service through libsecret.
std::shared_ptr<Store> make_secret_service_store();

// Answer of a call that reached the lane after it was closed.
inline constexpr std::string_view kClosed = "the program is quitting";

class Keyring {
  public:
    using Reply = std::function<void(const Outcome&)>;

    explicit Keyring(std::shared_ptr<Store> store);
    // Closes the lane.
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    // Queues `request`; `reply` runs once, on the lane's thread, with the
    // outcome. A read joins a read of the same item that is waiting or
    // running, unless a write or delete of that item came in between. When a
    // call ends locked (its unlock prompt was cancelled), every call that
    // came in while it ran gets the same outcome without a new prompt.
    void submit(Request request, Reply reply);

    // Cancels the call in progress (as far as the store can), drops the
    // waiting calls unanswered and lets the thread go: returns without
    // waiting for a prompt. A call that ends later answers nobody.
    void close();

  private:
    struct Lane;
    std::shared_ptr<Lane> lane_;
    std::thread thread_;
};

}  // namespace orvane::secrets
