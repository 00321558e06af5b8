#pragma once

#include "engine/text_layout.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace vesk {

// The UI library's asset folder ("icons/eye.svg" and the like). The root view holds the engine's
// folder and widgets reach it through `of` when they read a file; outside a root (or with an empty
// folder) it is $VESK_ASSET_DIR, else the source tree's assets.
class VeskAssets {
public:
    explicit VeskAssets(QString folder = {});
    [[nodiscard]] const QString& root() const { return _root; }
    // An absolute path stays as it is.
    [[nodiscard]] QString path(const QString& relative) const;
    // The assets of the root that holds `widget`. A widget is built before it joins one, so it
    // asks when it reads its file, not when it is made.
    [[nodiscard]] static VeskAssets of(const QWidget* widget);

private:
    QString _root;
};

// The root of a widget tree whose files come from one asset folder: the library's root view.
class VeskAssetsRoot : public QWidget {
    Q_OBJECT
public:
    explicit VeskAssetsRoot(VeskAssets assets, QWidget* parent = nullptr);
    [[nodiscard]] const VeskAssets& assets() const { return _assets; }

private:
    VeskAssets _assets;
};

// Plain text in one text style: one line cut with an ellipsis by default, or wrapped within its
// width up to maxLines (0: no limit). Without a colour of its own it takes the palette's window
// text, so a control can colour the texts it holds. A screen reader reads it as static text, or as
// a heading once it has a level.
class VeskText : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ text)
    Q_PROPERTY(int headingLevel READ headingLevel)
public:
    VeskText(QString text, engine::TextStyle style, QWidget* parent = nullptr);
    // A title: read as a heading of that level (1 .. 6).
    [[nodiscard]] static VeskText* heading(QString text, engine::TextStyle style, int level = 1, QWidget* parent = nullptr);
    // 1 .. 6: the screen's or a section's title; 0: running text.
    void setHeadingLevel(int level) { _headingLevel = level; }
    [[nodiscard]] int headingLevel() const { return _headingLevel; }

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return _text; }
    void setTextStyle(const engine::TextStyle& style);
    [[nodiscard]] const engine::TextStyle& textStyle() const { return _style; }
    // None: the palette's window text.
    void setColor(std::optional<QColor> color);
    [[nodiscard]] QColor color() const;
    void setMaxLines(int maxLines);
    void setAlignment(Qt::Alignment alignment);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return _maxLines != 1; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] engine::TextStyle painted() const;
    void changed();

    QString _text;
    engine::TextStyle _style;
    bool _ownColor = true;
    int _maxLines = 1;
    Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int _headingLevel = 0;
};

// An icon file of the asset folder drawn in one colour, `size` square; without a colour of its
// own it takes the palette's window text.
class VeskIcon : public QWidget {
    Q_OBJECT
public:
    VeskIcon(QString path, double size, std::optional<QColor> color = {}, QWidget* parent = nullptr);

    void setPath(const QString& path);
    [[nodiscard]] const QString& path() const { return _path; }
    void setColor(std::optional<QColor> color);
    [[nodiscard]] QColor color() const;
    [[nodiscard]] double iconSize() const { return _size; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString _path;
    double _size;
    std::optional<QColor> _color;
};

// A picture drawn as it is (not tinted), fitted inside or cropped to fill its box, with rounded
// corners when asked.
class VeskImage : public QWidget {
    Q_OBJECT
public:
    enum class Fit { contain, cover };

    VeskImage(QImage image, QSizeF size, Fit fit = Fit::contain, double radius = 0, QWidget* parent = nullptr);

    // False for a null image.
    [[nodiscard]] bool isLoaded() const { return !_image.isNull(); }
    [[nodiscard]] const QImage& image() const { return _image; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage _image;
    QSizeF _size;
    Fit _fit;
    double _radius;
};

} // namespace vesk
