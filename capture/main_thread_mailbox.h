#pragma once
// Hands work from any thread to the thread that made the mailbox, through its
// Qt event loop. close() (on that thread) stops it for good: work posted before
// is dropped when its turn comes, work offered after is never posted, so no
// work runs once the owner that closed the mailbox is gone.
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quorilo::capture {

class MainThreadMailbox {
public:
    static std::shared_ptr<MainThreadMailbox> make() {
        auto box = std::make_shared<MainThreadMailbox>();
        // The application owns the receiver too: a mailbox closed after the event
        // loop has ended (the program's teardown once exec() returned) posts a
        // deletion that never runs, and the application then deletes the
        // receiver, and the work still queued for it, with its children.
        QObject* app = QCoreApplication::instance();
        box->object_ = new QObject(app && app->thread() == QThread::currentThread() ? app : nullptr);
        return box;
    }

    void deliver(std::function<void()> fn) {
        std::lock_guard guard(lock_);
        if (!object_) return;
        QMetaObject::invokeMethod(
            object_, [open = open_, fn = std::move(fn)] { if (*open) fn(); }, Qt::QueuedConnection);
    }

    void close() {
        std::lock_guard guard(lock_);
        *open_ = false;
        if (object_) object_->deleteLater();
        object_ = nullptr;
    }

private:
    std::mutex lock_;
    QObject* object_ = nullptr;
    // Shared with the posted work, which may still wait in the queue after close().
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quorilo::capture
