#include "AnswerWait.h"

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
} // namespace

void AnswerWait::Begin() {
    ++g_waits;
}

void AnswerWait::End() {
    if (g_waits == 0 || --g_waits > 0)
        return;
    std::vector<Deferred> due;
    due.swap(g_deferred);
    for (Deferred& item : due)
        if (item.owner)
            item.work();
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
