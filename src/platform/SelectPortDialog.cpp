/*
 * Builds a modal dialog listing the given ports, runs it and returns the number stored with the
 * chosen entry.
 */
#include "SelectPortDialog.h"

#include "Ansi.h"
#include "DeviceAccess.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int SelectPortDialog::Ask(const std::vector<int>& ports) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Select Port"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("The configured serial port is not valid.")));
    layout->addWidget(new QLabel(QStringLiteral("Please choose another port.")));
    auto* list = new QComboBox;
    // The number travels as the entry's data, so the label's wording can change without affecting
    // the result.
    for (int n : ports)
        list->addItem(FromAnsi(PortLabel(n)), n);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Set explicitly, so the captions do not depend on the platform or its translations.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // With no ports the list has no current entry (index -1), so even OK returns 0.
    if (dialog.exec() != QDialog::Accepted || list->currentIndex() < 0)
        return 0;
    return list->currentData().toInt();
}
