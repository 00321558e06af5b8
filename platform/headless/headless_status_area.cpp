/*
 * Hands out tray items that the caller owns; the area lists raw pointers, so each item unlists
 * itself when destroyed, and the area must outlive its items.
 */
#include "platform/headless/headless_status_area.h"

namespace vesk::platform {

HeadlessStatusItem::~HeadlessStatusItem() { _area._items.removeOne(this); }

std::unique_ptr<StatusItem> HeadlessStatusArea::createItem() {
    if (!_present) return nullptr;
    auto item = std::make_unique<HeadlessStatusItem>(*this);
    _items.append(item.get());
    return item;
}

} // namespace vesk::platform
