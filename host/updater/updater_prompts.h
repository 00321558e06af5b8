#pragma once

#include "engine/completer.h"
#include "engine/plugins/updater.h"

#include <QString>

namespace vesk::host {

// The updater's own windows, shown only for checks the user asked for.
class UpdaterPrompts {
public:
    enum class UpdateChoice { Download, LearnMore, Later };
    virtual ~UpdaterPrompts() = default;

    virtual void showUpToDate(const QString& currentVersion) = 0;
    virtual void showError(const QString& text) = 0;
    virtual engine::Future<UpdateChoice> offerUpdate(const engine::UpdateItem& item, const QString& currentVersion) = 0;
    // The package is verified and kept; true opens its folder, since the application never
    // installs or runs what it downloaded.
    virtual engine::Future<bool> offerHandOver(const engine::UpdateItem& item, const QString& packagePath) = 0;
};

// Message boxes that do not block the event loop.
class DialogUpdaterPrompts final : public UpdaterPrompts {
public:
    void showUpToDate(const QString& currentVersion) override;
    void showError(const QString& text) override;
    engine::Future<UpdateChoice> offerUpdate(const engine::UpdateItem& item, const QString& currentVersion) override;
    engine::Future<bool> offerHandOver(const engine::UpdateItem& item, const QString& packagePath) override;
};

} // namespace vesk::host
