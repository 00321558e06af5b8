#pragma once

#include "app/models/style_matching_settings.h"

#include "engine/change_notifier.h"

#include <QPointer>
#include <QString>

#include <utility>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class SessionController;

// One writing style the formatting can apply; the name is what the settings store.
struct StyleOption {
    QString name;
    QString description;
    QString example; // the preview text

    friend bool operator==(const StyleOption&, const StyleOption&) = default;
};

// The writing style per kind of application. The settings themselves live in the session
// user's profile; this controller changes them through the session.
class StyleMatchingController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    // "Casual Messaging", "Work Messaging", "Email Clients", "All Other Apps".
    [[nodiscard]] static const std::vector<QString>& categories();
    // The five styles, the same for every category.
    [[nodiscard]] static const std::vector<StyleOption>& options();

    explicit StyleMatchingController(SessionController* session, QObject* parent = nullptr);

    [[nodiscard]] const QString& selectedCategory() const { return _selectedCategory; }
    // Each category, in order, with the five options.
    [[nodiscard]] std::vector<std::pair<QString, std::vector<StyleOption>>> styleOptions() const;
    // The session user's settings (the defaults while nobody is signed in).
    [[nodiscard]] StyleMatchingSettings styleSettings() const;

    void selectCategory(QString category);
    // Nothing when the category already has the style; otherwise the event, then the
    // session's update (locally first, then the backend row). Never throws.
    QCoro::Task<void> setStyle(QString category, QString style);
    QCoro::Task<void> toggleEnabled(bool enabled);

private:
    QCoro::Task<void> store(const char* method, StyleMatchingSettings settings);

    QPointer<SessionController> _session;
    QString _selectedCategory;
};

} // namespace vesk
