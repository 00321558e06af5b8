// The desktop's open panel: Qt's file dialog on the real X server, answered by the test
// from inside its modal loop.
#include "platform/x11/x11_file_chooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `answer` on the dialog once it is the modal window.
void whenDialogOpens(std::function<void(QFileDialog&)> answer) {
    // Has to be called before the chooser, which blocks until its dialog closes; the timer then
    // fires from inside that dialog's own loop. The timer has no parent and deletes itself after
    // its one answer.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        // The cast gives null both when no window is modal and when the modal one is not a file
        // dialog, so polling goes on in either case.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        // Stopped before the answer runs, so one dialog is answered once. deleteLater waits for
        // the event loop, which keeps the captured answer alive through the call below.
        poll->stop();
        poll->deleteLater();
        answer(*dialog);
    });
    poll->start(0);
}

} // namespace

TEST(X11FileChooser, OffersOneFileOfThePatternsAndGivesItsPath) {
    QTemporaryDir dir;
    const QString chosen = dir.filePath("talk.mp3");
    // Creates an empty file, since a dialog for existing files would not accept a name that is
    // missing.
    QFile(chosen).open(QIODevice::WriteOnly);
    vesk::platform::X11FileChooser chooser;
    const vesk::platform::FileChooserRequest request{"Transcribe File", "Transcribe", {"*.mp3", "*.mkv"}};

    QString title, filter, accept;
    // Starts as a mode the test does not expect, so a dialog that was never looked at fails the
    // check below.
    QFileDialog::FileMode mode = QFileDialog::Directory;
    whenDialogOpens([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        filter = dialog.nameFilters().join("|");
        accept = dialog.labelText(QFileDialog::Accept);
        mode = dialog.fileMode();
        dialog.setDirectory(dir.path());
        dialog.selectFile(chosen);
        // QFileDialog makes accept protected, while it is public in QDialog. The call is virtual,
        // so the file dialog's own checks still run.
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(chooser.chooseFile(request), chosen);
    EXPECT_EQ(title, "Transcribe File");
    EXPECT_EQ(accept, "Transcribe");
    // Qt's filter syntax: a label, then the patterns in brackets with spaces between them. The
    // label is the request's title.
    EXPECT_EQ(filter, "Transcribe File (*.mp3 *.mkv)");
    EXPECT_EQ(mode, QFileDialog::ExistingFile) << "one existing file, never a folder";

    // Each dialog needs a poll of its own. Cancelling gives no value, which differs from any path.
    whenDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(chooser.chooseFile(request), std::nullopt);
}

TEST(X11FileChooser, OffersSeveralFilesAndASaveLocation) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.png"), b = dir.filePath("b.png");
    for (const QString& path : {a, b}) QFile(path).open(QIODevice::WriteOnly);
    vesk::platform::X11FileChooser chooser;
    vesk::platform::FileChooserRequest open{"Attach screenshots", "Open", {"*.png"}};

    QFileDialog::FileMode mode = QFileDialog::Directory;
    whenDialogOpens([&](QFileDialog& dialog) {
        mode = dialog.fileMode();
        dialog.setDirectory(dir.path());
        // Several names go into the dialog's one name field, each in double quotes; they are
        // relative to the directory set just before.
        dialog.selectFile(QStringLiteral("\"a.png\" \"b.png\""));
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(chooser.chooseFiles(open), (QStringList{a, b}));
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    whenDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_TRUE(chooser.chooseFiles(open).isEmpty());

    vesk::platform::FileChooserRequest save{"Export", "Save", {}, "transcript.txt"};
    QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
    QString suggested;
    whenDialogOpens([&](QFileDialog& dialog) {
        accept = dialog.acceptMode();
        dialog.setDirectory(dir.path());
        // Read before selectFile replaces the suggestion. value(0) gives an empty string if
        // nothing is selected.
        suggested = dialog.selectedFiles().value(0);
        // No file of this name exists yet, so the dialog does not stop to ask about overwriting.
        dialog.selectFile(dir.filePath("transcript.txt"));
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(chooser.chooseSaveLocation(save), dir.filePath("transcript.txt"));
    EXPECT_EQ(accept, QFileDialog::AcceptSave);
    EXPECT_TRUE(suggested.endsWith("transcript.txt")) << suggested.toStdString();
}
