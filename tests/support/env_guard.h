#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace vesk::test {

// Sets an environment variable for a scope and puts back what was there before.
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value)
        : _name(name), _old(qgetenv(name)), _had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~EnvGuard() {
        if (_had) qputenv(_name, _old);
        else qunsetenv(_name);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* _name;
    QByteArray _old;
    bool _had;
};

} // namespace vesk::test
