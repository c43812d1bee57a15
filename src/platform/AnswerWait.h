#pragma once
// The wait for the instrument's answer, for the whole program. From a port's send until its line
// has settled (TApdComPort::AnswerDue) the answer and its prompt may come within microseconds,
// and the prompt's command is to go out before anything else is done with them. Work that only
// shows a value (a label's shown text and size, a status bar's text) waits meanwhile; the value
// itself is set at once, so whoever reads it sees the new one.
//   Begin() / End()      a port's wait starts / ends; the waits of several ports are counted
//   Due()                some port waits now
//   Defer(owner, work)   runs `work` once no port waits any more (at once when none does now),
//                        on the user-interface thread, in the order first deferred; an owner
//                        with work waiting already keeps that one (it is to read the latest
//                        value when it runs); an owner destroyed meanwhile is skipped
//   Drop(owner)          forgets the owner's waiting work: called by an owner whose destructor
//                        has begun, since its children (a port among them) go before the
//                        pointer to it reads as gone
// Meanwhile the application's repaint requests wait as well. At the last End the waiting work
// runs, then the held repaints are asked for again, so that the next picture shows that work.

#include <QObject>

#include <functional>

namespace AnswerWait {
void Begin();
void End();
bool Due();
void Defer(QObject* owner, std::function<void()> work);
void Drop(QObject* owner);
} // namespace AnswerWait
