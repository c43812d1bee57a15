#pragma once
// RepaintAfterAnswer: a window's repaints wait while its port's answer is due. A repaint begun
// between a command and its answer would hold up the answer's prompt, and so the next command,
// by as long as the painting takes. The window's repaint request is taken while the answer is due
// and asked for again once it has settled, after the work that waited with it (the shown values,
// the panel's screen), so that the next picture shows that work. Other windows (a box) and input
// are not held.

#include "AnswerWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

class RepaintAfterAnswer : public QObject {
public:
    RepaintAfterAnswer(QWidget* window, AnswerWait* wait) : QObject(window), m_window(window) {
        m_repaint.Follow(wait);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window || event->type() != QEvent::UpdateRequest)
            return false;
        const AnswerWait* wait = m_repaint.Followed();
        if (!wait || !wait->Due())
            return false;
        // As Qt posts its own: after other waiting events, so input still comes first.
        m_repaint.Run([this] {
            QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest),
                                        Qt::LowEventPriority);
        });
        return true;
    }

private:
    QWidget* m_window;
    AfterAnswer m_repaint;
};
