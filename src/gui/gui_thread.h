#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <optional>
#include <type_traits>
#include <utility>

// Runs `call` on the interface thread and returns its result. From the interface thread it runs at once;
// from a worker (an operation asking the user something) it is queued to `context`'s thread and the worker
// waits until it has been answered there.
template <typename Call>
auto OnInterfaceThread(QObject* context, Call&& call) -> std::invoke_result_t<Call> {
    using Result = std::invoke_result_t<Call>;
    if (QThread::currentThread() == context->thread()) return call();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(context, std::forward<Call>(call), Qt::BlockingQueuedConnection);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            context, [&] { result.emplace(call()); }, Qt::BlockingQueuedConnection);
        return std::move(*result);
    }
}
