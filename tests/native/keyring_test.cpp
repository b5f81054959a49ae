// The keyring's lane: one call at a time on a thread of its own, calls that
// wait behind a prompt share its outcome, and closing never waits for one.
#include "secrets/keyring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace {

namespace secrets = orvane::secrets;
using orvane::testing::eventually;
using secrets::Op;
using secrets::Outcome;
using secrets::Status;

// A store whose calls wait, like an unlock prompt, until the test answers
// them (or the lane cancels them).
class PromptStore : public secrets::Store {
  public:
    // A prompt that ignores the cancel stays open until the test answers it.
    explicit PromptStore(bool gives_up = true) : gives_up_(gives_up) {}

    Outcome run(const secrets::Request& request) override {
        std::unique_lock lock(mutex_);
        calls_.push_back(request);
        changed_.notify_all();
        changed_.wait(lock, [&] { return cancelled_ || !answers_.empty(); });
        if (cancelled_) {
            return {Status::Failed, "cancelled"};
        }
        Outcome outcome = answers_.front();
        answers_.erase(answers_.begin());
        return outcome;
    }
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = gives_up_;
        changed_.notify_all();
    }
    // The user answers the prompt in front.
    void answer(Outcome outcome) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(outcome));
        changed_.notify_all();
    }
    std::size_t calls() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    secrets::Request call(std::size_t i) {
        std::lock_guard lock(mutex_);
        return calls_.at(i);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<secrets::Request> calls_;
    std::vector<Outcome> answers_;
    bool cancelled_ = false;
    bool gives_up_;
};

struct Replies {
    std::mutex mutex;
    std::vector<std::pair<std::string, Outcome>> got;

    secrets::Keyring::Reply to(std::string who) {
        return [this, who](const Outcome& outcome) {
            std::lock_guard lock(mutex);
            got.emplace_back(who, outcome);
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return got.size();
    }
};

secrets::Request request(Op op, const char* account) {
    secrets::Request r{op, {"app.orvane.desktop", account}};
    if (op == Op::Write) {
        r.value = "key";
    }
    return r;
}

const Outcome kLocked{Status::Failed, "the keyring is locked (unlock was cancelled)", true};

TEST(Keyring, CallsWaitingBehindACancelledPromptShareItsOutcome) {
    auto store = std::make_shared<PromptStore>();
    secrets::Keyring keyring(store);
    Replies replies;
    keyring.submit(request(Op::Read, "soniox"), replies.to("first"));
    ASSERT_TRUE(eventually([&] { return store->calls() == 1; }));
    // While the prompt is open: more reads, of both keys, and a write.
    keyring.submit(request(Op::Read, "soniox"), replies.to("same key"));
    keyring.submit(request(Op::Read, "anthropic"), replies.to("other key"));
    keyring.submit(request(Op::Read, "anthropic"), replies.to("other key again"));
    keyring.submit(request(Op::Write, "anthropic"), replies.to("write"));
    store->answer(kLocked);
    ASSERT_TRUE(eventually([&] { return replies.size() == 5; }));
    EXPECT_EQ(store->calls(), 1u);  // one prompt, shown once
    for (const auto& [who, outcome] : replies.got) {
        EXPECT_TRUE(outcome.locked) << who;
        EXPECT_EQ(outcome.text, kLocked.text) << who;
    }
    // A later call asks again: the user may unlock this time.
    keyring.submit(request(Op::Read, "soniox"), replies.to("later"));
    ASSERT_TRUE(eventually([&] { return store->calls() == 2; }));
    store->answer({Status::Ok, "secret"});
    ASSERT_TRUE(eventually([&] { return replies.size() == 6; }));
    EXPECT_EQ(replies.got.back().second.text, "secret");
}

TEST(Keyring, ReadsOfOneItemJoinUnlessAWriteCameInBetween) {
    auto store = std::make_shared<PromptStore>();
    secrets::Keyring keyring(store);
    Replies replies;
    keyring.submit(request(Op::Read, "soniox"), replies.to("a"));
    ASSERT_TRUE(eventually([&] { return store->calls() == 1; }));
    keyring.submit(request(Op::Read, "soniox"), replies.to("b"));       // joins the running read
    keyring.submit(request(Op::Read, "anthropic"), replies.to("c"));    // its own call
    keyring.submit(request(Op::Write, "soniox"), replies.to("write"));  // its own call
    keyring.submit(request(Op::Read, "soniox"), replies.to("d"));       // after the write: its own
    keyring.submit(request(Op::Read, "soniox"), replies.to("e"));       // joins d
    store->answer({Status::Ok, "old"});
    store->answer({Status::NoEntry, ""});
    store->answer({Status::Ok, ""});
    store->answer({Status::Ok, "new"});
    ASSERT_TRUE(eventually([&] { return replies.size() == 6; }));
    ASSERT_EQ(store->calls(), 4u);
    EXPECT_EQ(store->call(1).entry.account, "anthropic");
    EXPECT_EQ(store->call(2).op, Op::Write);
    std::map<std::string, std::string> text;
    for (const auto& [who, outcome] : replies.got) {
        text[who] = outcome.text;
    }
    EXPECT_EQ(text["a"], "old");
    EXPECT_EQ(text["b"], "old");
    EXPECT_EQ(text["d"], "new");
    EXPECT_EQ(text["e"], "new");
}

TEST(Keyring, ClosingDoesNotWaitForAnOpenPrompt) {
    for (bool gives_up : {true, false}) {
        SCOPED_TRACE(gives_up ? "the prompt gives up when cancelled" : "the prompt stays open");
        auto store = std::make_shared<PromptStore>(gives_up);
        Replies replies;
        auto keyring = std::make_unique<secrets::Keyring>(store);
        keyring->submit(request(Op::Read, "soniox"), replies.to("prompting"));
        keyring->submit(request(Op::Read, "anthropic"), replies.to("waiting"));
        ASSERT_TRUE(eventually([&] { return store->calls() == 1; }));
        // The prompt stays open; closing cancels it and returns.
        auto closed = std::async(std::launch::async, [&] { keyring->close(); });
        ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(replies.size(), 0u);  // nobody is answered after the close
        keyring->submit(request(Op::Read, "soniox"), replies.to("after"));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies.got[0].second.text, secrets::kClosed);
        keyring.reset();
        // The user answers the prompt after all: nobody hears of it.
        store->answer({Status::Ok, "late"});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(replies.size(), 1u);
    }
}

}  // namespace
