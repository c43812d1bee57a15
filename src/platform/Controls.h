#pragma once
// The window's simple controls, with their 8-bit captions. Caption() and PanelText() give the
// full text; what is shown is cut to what a screen can show (ShownText.h).
//   TLabel      sizes itself to its text (AutoSize); until its window has been shown the sizing
//               waits for the event loop, so that loading the fonts does not hold up the window,
//               and a hidden label is sized when it is shown
//   TButton     caption with "&" accelerator; Cancel marks the button Esc clicks
//   TBevel      a lowered box outline
//   TStatusBar  one panel whose text fills the bar, with a size grip; the bar is made from the
//               event loop (or when asked for), for the same reason
// A label or status bar that follows a port's answer wait (ShowAfterAnswer, AnswerWait.h) takes
// a new caption or panel text at once and shows it once the answer has settled.

#include "Ansi.h"
#include "AnswerWait.h"
#include "ShownText.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include <string>

class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(QWidget* parent, const std::string& caption) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // Sized by AutoSize alone: a label never sized would be sized by Qt as it is shown.
        resize(size());
        SetCaption(caption);
    }
    std::string Caption() const { return m_caption; }
    void SetCaption(const std::string& caption) {
        m_caption = caption;
        m_show.Run([this] { ShowCaption(); });
    }
    void ShowAfterAnswer(AnswerWait* wait) { m_show.Follow(wait); }

protected:
    void showEvent(QShowEvent* event) override {
        QLabel::showEvent(event);
        if (m_sizeWhenShown) {
            m_sizeWhenShown = false;
            adjustSize();
        }
    }

private:
    void ShowCaption() {
        setText(ShownText(FromAnsi(m_caption), fontMetrics()));
        AutoSize();
    }

    void AutoSize() {
        if (isVisible()) {
            adjustSize();
            return;
        }
        // A hidden label (a holder) is sized if it is ever shown: measuring text is the
        // dearest part of a caption change, and a holder's caption changes at every prompt.
        if (isHidden()) {
            m_sizeWhenShown = true;
            return;
        }
        if (m_sizeQueued)
            return;
        m_sizeQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_sizeQueued = false;
                adjustSize();
            },
            Qt::QueuedConnection);
    }

    std::string m_caption;
    bool m_sizeQueued = false;
    bool m_sizeWhenShown = false;
    AfterAnswer m_show;
};

class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(QWidget* parent, const std::string& caption) : QPushButton(parent) {
        setAutoDefault(true); // Enter clicks the button that has the focus
        SetCaption(caption);
    }
    std::string Caption() const { return m_caption; }
    void SetCaption(const std::string& caption) {
        m_caption = caption;
        setText(FromAnsi(caption));
    }
    // The accelerator letter in upper case, or 0.
    QChar Accelerator() const {
        const qsizetype at = text().indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < text().size() ? text().at(at + 1).toUpper() : QChar();
    }
    bool Cancel = false;

private:
    std::string m_caption;
};

class TBevel : public QFrame {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent) : QFrame(parent) {
        setFrameStyle(QFrame::Box | QFrame::Sunken);
        setLineWidth(1);
        setMidLineWidth(0);
    }
};

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    TStatusBar(QWidget* parent, const std::string& text) : QWidget(parent), m_text(text) {
        // A status bar measures its font as it is made, which loads the font database: it is
        // made from the event loop, once the window is on its way to the screen.
        QMetaObject::invokeMethod(
            this, [this] { Bar(); }, Qt::QueuedConnection);
    }
    std::string PanelText() const { return m_text; }
    QString ShownPanelText() const { return m_panel ? m_panel->text() : QString(); }
    void SetPanelText(const std::string& text) {
        m_text = text;
        m_show.Run([this] { ShowPanelText(); });
    }
    void ShowAfterAnswer(AnswerWait* wait) { m_show.Follow(wait); }
    // The status bar itself, made now if it has not been yet.
    QStatusBar* Bar() {
        if (!m_bar) {
            m_bar = new QStatusBar(this);
            m_panel = new QLabel(m_bar);
            m_panel->setTextFormat(Qt::PlainText);
            ShowPanelText();
            m_bar->addWidget(m_panel, 1);
            m_bar->setSizeGripEnabled(true);
            m_bar->setGeometry(rect());
            m_bar->show();
        }
        return m_bar;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (m_bar)
            m_bar->setGeometry(rect());
    }

private:
    void ShowPanelText() {
        if (m_panel)
            m_panel->setText(ShownText(FromAnsi(m_text), m_panel->fontMetrics()));
    }

    std::string m_text;
    QStatusBar* m_bar = nullptr;
    QLabel* m_panel = nullptr;
    AfterAnswer m_show;
};
