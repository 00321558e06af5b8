#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::engine {

// The desktop's modal file panels; the host implements it.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Existing files with one of the extensions (without the dot; empty: any), several allowed;
    // empty when the user cancels.
    [[nodiscard]] virtual QStringList openFiles(const QString& title, const QStringList& extensions) = 0;
    // Where to save, starting from the suggested file name, offering only files with one of the
    // extensions (without the dot; empty: any); nothing when the user cancels.
    [[nodiscard]] virtual std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                                          const QStringList& extensions) = 0;
};

} // namespace vesk::engine
