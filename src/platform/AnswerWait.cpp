/*
 * Counts the ports that wait and, while the count is above zero, collects deferred work and
 * swallows repaint requests; the last End lets both go. The state is global and has no lock, so
 * the calls belong on the user-interface thread.
 */
#include "AnswerWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
struct Deferred {
    QPointer<QObject> owner;
    std::function<void()> work;
};

int g_waits = 0;
std::vector<Deferred> g_deferred;

// Takes the application's repaint requests while some port waits.
class RepaintHold : public QObject {
public:
    using QObject::QObject;
    std::vector<QPointer<QObject>> held; // whose repaint request waits

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (g_waits == 0 || event->type() != QEvent::UpdateRequest)
            return false;
        // One entry per receiver is enough, as a single new request repaints it.
        if (std::find(held.begin(), held.end(), watched) == held.end())
            held.emplace_back(watched);
        return true;
    }
};

// The filter belongs to the application object and is deleted with it; this pointer then reads
// null, and a later Begin makes a new one.
QPointer<RepaintHold> g_hold;
} // namespace

void AnswerWait::Begin() {
    ++g_waits;
    if (g_hold)
        return;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        g_hold = new RepaintHold(app);
        app->installEventFilter(g_hold);
    }
}

void AnswerWait::End() {
    // An End without a Begin changes nothing.
    if (g_waits == 0 || --g_waits > 0)
        return;
    // Swapped out first, because the work may start a new wait and defer again, which would
    // otherwise alter the list during the loop.
    std::vector<Deferred> due;
    due.swap(g_deferred);
    for (Deferred& item : due)
        if (item.owner)
            item.work();
    if (!g_hold)
        return;
    std::vector<QPointer<QObject>> held;
    held.swap(g_hold->held);
    // As Qt posts its own: after other waiting events, so input still comes first.
    for (const QPointer<QObject>& receiver : held)
        if (receiver)
            QCoreApplication::postEvent(receiver, new QEvent(QEvent::UpdateRequest),
                                        Qt::LowEventPriority);
}

bool AnswerWait::Due() {
    return g_waits > 0;
}

void AnswerWait::Defer(QObject* owner, std::function<void()> work) {
    if (g_waits == 0) {
        work();
        return;
    }
    const bool waiting = std::any_of(g_deferred.begin(), g_deferred.end(),
                                     [owner](const Deferred& item) { return item.owner == owner; });
    if (!waiting)
        g_deferred.push_back({owner, std::move(work)});
}

void AnswerWait::Drop(QObject* owner) {
    g_deferred.erase(std::remove_if(g_deferred.begin(), g_deferred.end(),
                                    [owner](const Deferred& item) { return item.owner == owner; }),
                     g_deferred.end());
}
