/*
 * Hands a callable to the application object's thread and blocks until it has run, carrying back
 * whatever it throws.
 */
#include "study/main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <exception>

namespace quorilo::study {

void runOnMainThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    std::exception_ptr error;
    // Capturing by reference works because this call returns only after the lambda has finished.
    // The main thread must not be waiting for the caller, or both block forever.
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

}  // namespace quorilo::study
