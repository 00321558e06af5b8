#pragma once

#include <map>
#include <memory>
#include <string>
#include <typeinfo>

namespace vesk::engine {

// Implementations of the engine's plug-in interfaces, provided by the host and found by the
// library. Keyed by the interface's mangled type name, which is the same in both shared objects.
class PluginRegistry {
public:
    template <class T>
    void provide(std::shared_ptr<T> plugin) {
        provideRaw(typeid(T).name(), std::static_pointer_cast<void>(std::move(plugin)));
    }
    template <class T>
    [[nodiscard]] std::shared_ptr<T> find() const {
        return std::static_pointer_cast<T>(findRaw(typeid(T).name()));
    }
    template <class T>
    void remove() {
        provideRaw(typeid(T).name(), nullptr);
    }

private:
    void provideRaw(const std::string& key, std::shared_ptr<void> plugin);
    [[nodiscard]] std::shared_ptr<void> findRaw(const std::string& key) const;
    std::map<std::string, std::shared_ptr<void>> _plugins;
};

} // namespace vesk::engine
