#pragma once

#include "engine/plugins/updater.h"

#include <QString>

namespace vesk::host {

using UpdaterPrompts = engine::UpdaterPrompts;

// Message boxes that do not block the event loop: the updater's windows while the library has
// given it none of its own.
class DialogUpdaterPrompts final : public UpdaterPrompts {
public:
    void showUpToDate(const QString& currentVersion) override;
    void showError(const QString& text) override;
    engine::Future<UpdateChoice> offerUpdate(const engine::UpdateItem& item, const QString& currentVersion) override;
    engine::Future<bool> offerHandOver(const engine::UpdateItem& item, const QString& packagePath) override;
};

} // namespace vesk::host
