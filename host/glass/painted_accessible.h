#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

namespace vesk::host {

// What a widget paints itself and a screen reader must meet all the same (a caption, a painted
// button, a row of a painted list), as it stands now.
struct PaintedPart {
    QString name;
    QRect rect; // on the desktop
    QAccessible::Role role = QAccessible::StaticText;
    bool selected = false;   // for items that can be chosen
    bool selectable = false;
    bool pressable = false; // a press action runs `press`
};

// The interfaces of a widget's painted parts, each under a key that stays while the part shows;
// made once per key and kept while the widget's own interface lives, since a screen reader holds
// on to their ids. The parts read the widget each time they are asked.
class PaintedParts {
public:
    using Read = std::function<std::optional<PaintedPart>(const QString& key)>;
    using Press = std::function<void(const QString& key)>;

    PaintedParts(QWidget* owner, Read read, Press press = {});
    ~PaintedParts();
    PaintedParts(const PaintedParts&) = delete;
    PaintedParts& operator=(const PaintedParts&) = delete;

    [[nodiscard]] QAccessibleInterface* part(const QString& key);
    // The key of a part's interface made here, if it is one.
    [[nodiscard]] std::optional<QString> keyOf(const QAccessibleInterface* part) const;

private:
    QPointer<QWidget> _owner;
    Read _read;
    Press _press;
    std::map<QString, QAccessible::Id> _ids;
};

// A widget's interface whose children are some of its child widgets (`widgets`, none unless
// given) and then its painted parts (`partKeys`, in reading order).
class PaintedPartsAccessible : public QAccessibleWidget {
public:
    PaintedPartsAccessible(QWidget* widget, QAccessible::Role role, PaintedParts::Read read,
                           PaintedParts::Press press = {});

    [[nodiscard]] int childCount() const override;
    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;

protected:
    [[nodiscard]] virtual QStringList partKeys() const = 0;
    [[nodiscard]] virtual QList<QAccessibleInterface*> widgets() const { return {}; }
    // Widgets and parts read where they stand, line by line from the top, each line from the
    // left, rather than the widgets first: for a view whose texts lie between its controls.
    [[nodiscard]] virtual bool readsByPlace() const { return false; }
    // The interfaces of all the widget's child widgets, as Qt lists them.
    [[nodiscard]] QList<QAccessibleInterface*> childWidgets() const;
    [[nodiscard]] QAccessibleInterface* part(const QString& key) const { return _parts.part(key); }

private:
    // The children in the order they are read.
    [[nodiscard]] QList<QAccessibleInterface*> children() const;

    mutable PaintedParts _parts;
};

// Installs `factory` the first time it is asked for, once for the program.
void installAccessibleFactory(QAccessible::InterfaceFactory factory);

} // namespace vesk::host
