/*
 * Gives screen readers an interface for each thing a widget only paints, and lists these beside
 * the widget's real children. A painted part is known by its key alone; its name, place and state
 * are fetched through the widget's read function on each query. PaintedParts makes and owns the
 * interfaces, and PaintedPartsAccessible puts them in order. Child lookup and index lookup must
 * agree on that order, so both switch on readsByPlace() in the same way.
 */
#include "host/glass/painted_accessible.h"

#include <QAccessibleInterface>
#include <QWindow>

#include <algorithm>
#include <set>
#include <vector>

namespace vesk::host {

namespace {

// Holds no copy of the part, just its key. The read and press functions are references into the
// PaintedParts that made it, so it must not outlive that object; the destructor there deletes it
// by id.
class PaintedPartAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaintedPartAccessible(QWidget* owner, QString key, const PaintedParts::Read& read, const PaintedParts::Press& press)
        : _owner(owner), _key(std::move(key)), _read(read), _press(press) {}

    // A part that the widget no longer reports turns invalid but stays registered, and becomes
    // valid again if its key returns.
    [[nodiscard]] bool isValid() const override { return now().has_value(); }
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override { return _owner ? _owner->window()->windowHandle() : nullptr; }
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        return _owner ? QAccessible::queryAccessibleInterface(_owner.data()) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        const auto part = now();
        return part && t == QAccessible::Name ? part->name : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    [[nodiscard]] QRect rect() const override {
        const auto part = now();
        return part ? part->rect : QRect();
    }
    [[nodiscard]] QAccessible::Role role() const override {
        const auto part = now();
        return part ? part->role : QAccessible::StaticText;
    }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s;
        const auto part = now();
        if (!part) {
            s.invisible = true;
            return s;
        }
        s.readOnly = part->role == QAccessible::StaticText;
        s.selectable = part->selectable;
        s.selected = part->selected;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    [[nodiscard]] QStringList actionNames() const override {
        const auto part = now();
        return part && part->pressable && _press ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        // The part is read again at this moment, so an action asked for late does nothing if the
        // part has gone or can't be pressed now. The same check keeps an empty press function from
        // being called, which would throw.
        if (name == pressAction() && !actionNames().isEmpty()) _press(_key);
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The owner is checked first, so the read function isn't called once the widget is destroyed.
    [[nodiscard]] std::optional<PaintedPart> now() const { return _owner ? _read(_key) : std::nullopt; }

    QPointer<QWidget> _owner;
    QString _key;
    const PaintedParts::Read& _read;
    const PaintedParts::Press& _press;
};

} // namespace

void installAccessibleFactory(QAccessible::InterfaceFactory factory) {
    static std::set<QAccessible::InterfaceFactory> installed;
    if (installed.insert(factory).second) QAccessible::installFactory(factory);
}

PaintedParts::PaintedParts(QWidget* owner, Read read, Press press)
    : _owner(owner), _read(std::move(read)), _press(std::move(press)) {}

PaintedParts::~PaintedParts() {
    // Deleting by id also takes the interface out of Qt's registry, so a stale id no longer leads
    // to it.
    for (const auto& [key, id] : _ids) QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* PaintedParts::part(const QString& key) {
    // The first request for a key registers an interface and later ones resolve the stored id, so
    // the same key keeps the same id.
    auto found = _ids.find(key);
    if (found == _ids.end())
        found = _ids
                    .emplace(key, QAccessible::registerAccessibleInterface(
                                      new PaintedPartAccessible(_owner.data(), key, _read, _press)))
                    .first;
    return QAccessible::accessibleInterface(found->second);
}

PaintedPartsAccessible::PaintedPartsAccessible(QWidget* widget, QAccessible::Role role, PaintedParts::Read read,
                                               PaintedParts::Press press)
    : QAccessibleWidget(widget, role), _parts(widget, std::move(read), std::move(press)) {}

QList<QAccessibleInterface*> PaintedPartsAccessible::childWidgets() const {
    QList<QAccessibleInterface*> all;
    // The calls name the base class on purpose. The overrides here go through widgets(), and a
    // subclass that builds widgets() from this function would otherwise recurse without end.
    for (int i = 0; i < QAccessibleWidget::childCount(); ++i)
        if (QAccessibleInterface* child = QAccessibleWidget::child(i)) all << child;
    return all;
}

int PaintedPartsAccessible::childCount() const { return int(widgets().size() + partKeys().size()); }

QList<QAccessibleInterface*> PaintedPartsAccessible::children() const {
    QList<QAccessibleInterface*> all = widgets();
    for (const QString& key : partKeys()) all << _parts.part(key);
    if (!readsByPlace()) return all;
    // From the top, each line (what sits level with its first) from the left.
    std::vector<std::pair<QAccessibleInterface*, QRect>> placed;
    for (QAccessibleInterface* child : all) placed.emplace_back(child, child->rect());
    // A stable sort leaves children with equal tops in their earlier order, widgets before parts.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.second.top() < b.second.top(); });
    for (auto line = placed.begin(); line != placed.end();) {
        const QRect& first = line->second;
        // A child belongs to the line when its vertical middle falls within the first child's
        // height. If the first spans 100 to 119, a middle of 110 joins it and one of 125 starts
        // the next line. `first` refers into the list, so it must not be used after the sort below
        // moves the entries.
        auto end = std::find_if(line + 1, placed.end(), [&](const auto& p) {
            const int middle = p.second.center().y();
            return middle < first.top() || middle > first.bottom();
        });
        std::stable_sort(line, end, [](const auto& a, const auto& b) { return a.second.left() < b.second.left(); });
        line = end;
    }
    QList<QAccessibleInterface*> ordered;
    for (const auto& [child, rect] : placed) ordered << child;
    return ordered;
}

QAccessibleInterface* PaintedPartsAccessible::child(int index) const {
    if (index < 0) return nullptr;
    if (!readsByPlace()) {
        // With two widgets and three keys, index 3 gives the second key and index 5 gives null.
        const QList<QAccessibleInterface*> own = widgets();
        if (index < own.size()) return own[index];
        const QStringList keys = partKeys();
        const int i = index - int(own.size());
        return i < keys.size() ? _parts.part(keys[i]) : nullptr;
    }
    const QList<QAccessibleInterface*> all = children();
    return index < all.size() ? all[index] : nullptr;
}

int PaintedPartsAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child) return -1;
    if (readsByPlace()) {
        const QList<QAccessibleInterface*> all = children();
        for (int i = 0; i < all.size(); ++i)
            if (all[i] == child || (all[i]->object() && all[i]->object() == child->object())) return i;
        return -1;
    }
    const QList<QAccessibleInterface*> own = widgets();
    for (int i = 0; i < own.size(); ++i)
        if (own[i] == child || own[i]->object() == child->object()) return i;
    // An interface that isn't a part made here has no key, and a part whose key is no longer
    // listed isn't found; both give -1. Otherwise the index counts on after the widgets.
    const auto key = _parts.keyOf(child);
    const int i = key ? int(partKeys().indexOf(*key)) : -1;
    return i < 0 ? -1 : int(own.size()) + i;
}

std::optional<QString> PaintedParts::keyOf(const QAccessibleInterface* part) const {
    // Compares against interfaces already registered and makes none, so asking about a foreign
    // interface leaves the map as it was.
    for (const auto& [key, id] : _ids)
        if (QAccessible::accessibleInterface(id) == part) return key;
    return std::nullopt;
}

} // namespace vesk::host
