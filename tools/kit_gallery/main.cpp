// The UI kit's gallery: every control in every state. Not shipped.
//   kit_gallery                 shows the scenes live
//   kit_gallery --render DIR    writes each scene's picture at a fixed clock into DIR
//   kit_gallery --sheet FILE    writes every scene into one picture (docs/kit-gallery.png)
#include "gallery_scenes.h"

#include "app/config/components/vesk_text.h"
#include "engine/fake_scheduler.h"

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>

using namespace vesk;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    gallery::registerFonts(VeskAssets().root());

    const qsizetype renderAt = args.indexOf(QStringLiteral("--render"));
    const qsizetype sheetAt = args.indexOf(QStringLiteral("--sheet"));
    if (renderAt > 0 || sheetAt > 0) {
        std::vector<std::pair<QString, QImage>> pictures;
        for (const gallery::Scene& scene : gallery::scenes()) {
            engine::FakeScheduler clock;
            auto page = gallery::stage(scene, [&clock](std::chrono::milliseconds ms) { clock.advance(ms); });
            pictures.emplace_back(scene.title, gallery::render(page.get()));
            if (renderAt > 0 && renderAt + 1 < args.size()) {
                const QString path = QDir(args[renderAt + 1]).filePath(scene.name + QStringLiteral(".png"));
                if (!pictures.back().second.save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            }
        }
        if (sheetAt > 0 && sheetAt + 1 < args.size()) {
            const QImage sheet = gallery::composite(pictures).convertToFormat(QImage::Format_RGB32);
            if (!sheet.save(args[sheetAt + 1], nullptr, 0))
                std::fprintf(stderr, "could not write %s\n", qPrintable(args[sheetAt + 1]));
        }
        return 0;
    }

    // Live: each scene in a window of its own scroll area, on the real clock.
    QScrollArea area;
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    std::vector<std::unique_ptr<QWidget>> pages;
    for (const gallery::Scene& scene : gallery::scenes()) {
        auto page = gallery::stage(scene, [](std::chrono::milliseconds) {});
        page->hide();
        page->setWindowFlags(Qt::Widget);
        layout->addWidget(page.release());
    }
    area.setWidget(column);
    area.resize(900, 800);
    area.setWindowTitle(QStringLiteral("VeskVoice UI kit"));
    area.show();
    return app.exec();
}
