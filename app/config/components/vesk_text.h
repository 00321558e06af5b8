#pragma once

#include "engine/text_layout.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace vesk {

// The UI library's asset folder ("icons/eye.svg" and the like). The library's entry sets it from
// the engine; until then $VESK_ASSET_DIR, else the source tree's assets.
class VeskAssets {
public:
    static void setRoot(const QString& folder);
    [[nodiscard]] static QString root();
    // An absolute path stays as it is.
    [[nodiscard]] static QString path(const QString& relative);
};

// Plain text in one text style: one line cut with an ellipsis by default, or wrapped within its
// width up to maxLines (0: no limit). Without a colour of its own it takes the palette's window
// text, so a control can colour the texts it holds.
class VeskText : public QWidget {
    Q_OBJECT
public:
    VeskText(QString text, engine::TextStyle style, QWidget* parent = nullptr);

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

// A picture drawn as it is (not tinted): from a file of the asset folder or an image, fitted
// inside or cropped to fill its box, with rounded corners when asked.
class VeskImage : public QWidget {
    Q_OBJECT
public:
    enum class Fit { contain, cover };

    VeskImage(QString path, QSizeF size, Fit fit = Fit::contain, double radius = 0, QWidget* parent = nullptr);
    VeskImage(QImage image, QSizeF size, Fit fit = Fit::contain, double radius = 0, QWidget* parent = nullptr);

    // False when the file could not be read.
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
