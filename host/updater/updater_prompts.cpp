/*
 * Shows the updater's notices and questions as Qt message boxes that are opened without waiting
 * for them. The notices need nothing but closing. The offers return a future at once and complete
 * it when the box finishes, so a waiting coroutine gets the answer while the event loop keeps
 * running.
 */
#include "host/updater/updater_prompts.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace vesk::host {

namespace {

const QString kTitle = QStringLiteral("Software Update");

// Versions and names come from the feed: always plain text.
QMessageBox* messageBox(QMessageBox::Icon icon, const QString& heading, const QString& text) {
    auto* box = new QMessageBox(icon, kTitle, heading);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(text);
    // The box has no parent to free it, so without this attribute each one shown would stay in
    // memory.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

void DialogUpdaterPrompts::showUpToDate(const QString& currentVersion) {
    QMessageBox* box =
        messageBox(QMessageBox::Information, QStringLiteral("You're up to date!"),
                   QStringLiteral("VeskVoice %1 is currently the newest version available.").arg(currentVersion));
    box->addButton(QMessageBox::Ok);
    box->open();
}

void DialogUpdaterPrompts::showError(const QString& text) {
    QMessageBox* box = messageBox(QMessageBox::Warning, QStringLiteral("Update Error!"), text);
    box->addButton(QMessageBox::Ok);
    box->open();
}

engine::Future<UpdaterPrompts::UpdateChoice> DialogUpdaterPrompts::offerUpdate(const engine::UpdateItem& item,
                                                                               const QString& currentVersion) {
    engine::Completer<UpdateChoice> done;
    QMessageBox* box = messageBox(
        QMessageBox::Information, QStringLiteral("A new version of VeskVoice is available!"),
        QStringLiteral("VeskVoice %1 is now available (you have %2).").arg(item.shownVersion(), currentVersion));
    // A button is added only when the item has an address behind it; otherwise the pointer stays
    // null, which the handler below has to allow for.
    QAbstractButton* download =
        item.downloadUrl.isEmpty() ? nullptr : box->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
    QAbstractButton* learnMore =
        item.infoUrl.isEmpty() ? nullptr : box->addButton(QStringLiteral("Learn More…"), QMessageBox::ActionRole);
    box->addButton(QStringLiteral("Remind Me Later"), QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::finished, box, [box, download, learnMore, done] {
        QAbstractButton* clicked = box->clickedButton();
        // The null tests matter because a button that was not added is null too: without them, a
        // box closed with no button clicked could count as Download for an item that has no
        // package. Every other way out means Later.
        done.complete(clicked != nullptr && clicked == download    ? UpdateChoice::Download
                      : clicked != nullptr && clicked == learnMore ? UpdateChoice::LearnMore
                                                                   : UpdateChoice::Later);
    });
    // Opened after the handler is connected, so the answer cannot be missed.
    box->open();
    return done.future();
}

engine::Future<bool> DialogUpdaterPrompts::offerHandOver(const engine::UpdateItem& item, const QString& packagePath) {
    engine::Completer<bool> done;
    QMessageBox* box = messageBox(
        QMessageBox::Information, QStringLiteral("VeskVoice %1 is ready to install").arg(item.shownVersion()),
        QStringLiteral("The update was downloaded and its signature verified. VeskVoice does not install updates "
                       "itself: open the folder and install %1 from there.")
            .arg(QFileInfo(packagePath).fileName()));
    QAbstractButton* show = box->addButton(QStringLiteral("Show in Folder"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    // This button always exists, so a null clicked button simply compares unequal and gives false;
    // no separate test is needed here.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, show, done] { done.complete(box->clickedButton() == show); });
    box->open();
    return done.future();
}

} // namespace vesk::host
