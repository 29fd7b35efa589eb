#include "gui/posting.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

namespace listferry::gui {

GuiPoster::GuiPoster(QObject* target) : m_queue(std::make_shared<Queue>(target)) {
    Q_ASSERT(QThread::currentThread() == target->thread());
}

void GuiPoster::post(std::function<void()> call) const {
    std::lock_guard lock(m_queue->mutex);
    if (!m_queue->open) return;
    m_queue->calls.push_back(std::move(call));
    if (!m_queue->scheduled) schedule(m_queue);
}

void GuiPoster::close() const {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->open = false;
        dropped.swap(m_queue->calls);
    }
    // The dropped calls' captures are destroyed here, outside the lock.
}

void GuiPoster::schedule(const std::shared_ptr<Queue>& queue) {
    queue->scheduled = true;
    // With the receiver as context, Qt drops the drain if the receiver is deleted first.
    QMetaObject::invokeMethod(
        queue->receiver, [queue] { drain(queue); }, Qt::QueuedConnection);
}

void GuiPoster::drain(const std::shared_ptr<Queue>& queue) {
    QElapsedTimer slice;
    slice.start();
    while (true) {
        std::function<void()> call;
        {
            std::lock_guard lock(queue->mutex);
            if (!queue->open || queue->calls.empty() || !queue->alive) {
                queue->scheduled = false;
                return;
            }
            if (slice.elapsed() >= SLICE.count()) {
                schedule(queue);  // the rest runs in a later turn, after pending paints and input
                return;
            }
            call = std::move(queue->calls.front());
            queue->calls.pop_front();
        }
        call();
    }
}

}  // namespace listferry::gui
