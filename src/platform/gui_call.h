// Running code on the GUI thread from any thread and waiting for it, the
// way worker threads must reach widgets.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

// ThreadSanitizer cannot see the wait inside Qt's blocking queued call: the
// caller's writes before the call, the GUI thread's inside it and the
// caller's reads after it are ordered by that wait, which is told to it
// here. Nothing of the kind in other builds.
#if defined(__SANITIZE_THREAD__)
#define OSVENKA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSVENKA_TSAN 1
#endif
#endif
#ifdef OSVENKA_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace gui {

namespace detail {
inline void hand_over([[maybe_unused]] void* at) {
#ifdef OSVENKA_TSAN
    __tsan_release(at);
#endif
}
inline void take_over([[maybe_unused]] void* at) {
#ifdef OSVENKA_TSAN
    __tsan_acquire(at);
#endif
}
}  // namespace detail

// The GUI side is gone (its context object was destroyed), so the call did
// not run.
struct GuiGone : std::runtime_error {
    GuiGone() : std::runtime_error("the window is gone") {}
};

// Runs f on the GUI thread and returns its result, waiting until it is
// done; `context` is the object whose life bounds the call (when it is
// gone, f does not run and GuiGone is thrown). The call travels through the
// application object, not through `context`, which the GUI thread may
// delete at any moment — even between a check here and the posting. Called
// on the GUI thread itself, it runs f directly: a blocking queued call to
// one's own thread would deadlock. Exceptions thrown by f reach the caller,
// never Qt's event loop.
template <class F>
std::invoke_result_t<F> call(QPointer<QObject> context, F f) {
    using R = std::invoke_result_t<F>;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !context) throw GuiGone();
    if (QThread::currentThread() == app->thread()) return f();

    std::exception_ptr error;
    bool ran = false;
    detail::hand_over(&ran);
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(
            app,
            [&] {
                detail::take_over(&ran);
                if (context) {
                    ran = true;
                    try {
                        f();
                    } catch (...) {
                        error = std::current_exception();
                    }
                }
                detail::hand_over(&ran);
            },
            Qt::BlockingQueuedConnection);
        detail::take_over(&ran);
        if (error) std::rethrow_exception(error);
        if (!ran) throw GuiGone();
    } else {
        std::optional<R> result;
        QMetaObject::invokeMethod(
            app,
            [&] {
                detail::take_over(&ran);
                if (context) {
                    ran = true;
                    try {
                        result.emplace(f());
                    } catch (...) {
                        error = std::current_exception();
                    }
                }
                detail::hand_over(&ran);
            },
            Qt::BlockingQueuedConnection);
        detail::take_over(&ran);
        if (error) std::rethrow_exception(error);
        if (!ran || !result) throw GuiGone();
        return std::move(*result);
    }
}

// As call, for what need not happen once the window is gone (a line on
// it, a notice): false where it is gone and f did not run.
template <class F>
bool call_unless_gone(QPointer<QObject> context, F f) {
    static_assert(std::is_void_v<std::invoke_result_t<F>>, "a call that may not run gives no result");
    try {
        call(std::move(context), std::move(f));
        return true;
    } catch (const GuiGone&) {
        return false;
    }
}

// Calls a handler instead of closing a window: the handler decides what
// closing means. Owned by the window it watches.
class CloseHook : public QObject {
public:
    CloseHook(QObject* watched, std::function<void()> on_close) : QObject(watched), on_close_(std::move(on_close)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == parent()) {
            event->ignore();
            // The handler may destroy the window, and with it this filter:
            // it runs once the event has been dealt with, not inside it.
            QMetaObject::invokeMethod(QCoreApplication::instance(), on_close_, Qt::QueuedConnection);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_close_;
};

}  // namespace gui
