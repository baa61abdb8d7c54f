#pragma once
// Hands work from any thread to the thread that made the mailbox, through its
// Qt event loop. close() (on that thread) lets go of the receiving object under
// the lock and deletes it through the event loop, so work is either posted
// before that (and dropped with the object) or not posted at all.
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace quorilo::capture {

class MainThreadMailbox {
public:
    static std::shared_ptr<MainThreadMailbox> make() {
        auto box = std::make_shared<MainThreadMailbox>();
        box->object_ = new QObject;
        return box;
    }

    void deliver(std::function<void()> fn) {
        std::lock_guard guard(lock_);
        if (object_) QMetaObject::invokeMethod(object_, std::move(fn), Qt::QueuedConnection);
    }

    void close() {
        std::lock_guard guard(lock_);
        if (object_) object_->deleteLater();
        object_ = nullptr;
    }

private:
    std::mutex lock_;
    QObject* object_ = nullptr;
};

}  // namespace quorilo::capture
