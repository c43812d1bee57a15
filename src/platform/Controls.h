#pragma once
// The window's simple controls, with their 8-bit captions. Caption() and PanelText() give the
// full text; what is shown is cut to what a screen can show (ShownText.h).
//   TLabel      sizes itself to its text (AutoSize)
//   TButton     caption with "&" accelerator; Cancel marks the button Esc clicks
//   TBevel      a lowered box outline
//   TStatusBar  one panel whose text fills the bar, with a size grip

#include "Ansi.h"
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
        SetCaption(caption);
    }
    std::string Caption() const { return m_caption; }
    void SetCaption(const std::string& caption) {
        m_caption = caption;
        setText(ShownText(FromAnsi(caption), fontMetrics()));
        adjustSize();
    }

private:
    std::string m_caption;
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

class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    TStatusBar(QWidget* parent, const std::string& text) : QStatusBar(parent), m_panel(this) {
        m_panel.setTextFormat(Qt::PlainText);
        addWidget(&m_panel, 1);
        setSizeGripEnabled(true);
        SetPanelText(text);
    }
    std::string PanelText() const { return m_text; }
    QString ShownPanelText() const { return m_panel.text(); }
    void SetPanelText(const std::string& text) {
        m_text = text;
        m_panel.setText(ShownText(FromAnsi(text), m_panel.fontMetrics()));
    }

private:
    QLabel m_panel;
    std::string m_text;
};
