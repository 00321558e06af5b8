#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace vesk::gallery {

// Moves the clock on: the fake one when rendering, nothing when the gallery runs live.
using Advance = std::function<void(std::chrono::milliseconds)>;

// One picture of the gallery: controls in each of their states. `build` fills the page and
// returns what drives the controls into their states once the page is shown.
struct Scene {
    QString name;  // the file name of its picture
    QString title; // the heading above it in the gallery
    QSize size;
    std::function<std::function<void(const Advance&)>(QWidget* page)> build;
};

[[nodiscard]] const std::vector<Scene>& scenes();

// Registers the fonts of the asset folder (Plus Jakarta Sans; Inter comes from the system).
void registerFonts(const QString& assetDir);
// A themed page of the scene's size with the scene built on it, shown and driven into its states.
[[nodiscard]] std::unique_ptr<QWidget> stage(const Scene& scene, const Advance& advance);
// The page as it looks now, at one device pixel per logical pixel.
[[nodiscard]] QImage render(QWidget* page);
// Every scene's picture under its title, in one image.
[[nodiscard]] QImage composite(const std::vector<std::pair<QString, QImage>>& pictures);

} // namespace vesk::gallery
