/*
 * Turns the current user's proxy on through three registry values under HKEY_CURRENT_USER:
 * ProxyEnable, ProxyServer and a binary DefaultConnectionSettings block built by
 * connectionSettings(). The constructor first saves each value as save() finds it. It then writes
 * the three in order and stops at the first failure, whose system text becomes problem(). The
 * destructor hands every saved value to restore(), so values written before a failure are put back
 * too, and values that did not exist are deleted.
 */
#include "tests/support/systemproxy.h"

#include <windows.h>

#include <vector>

namespace {

const wchar_t *const settingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t *const connectionsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// A registry value as it was, to be put back.
struct Value
{
    // These point to the constants above or to string literals, which live for the whole program,
    // so a saved Value can outlive its save() call.
    const wchar_t *key = nullptr;
    const wchar_t *name = nullptr;
    bool existed = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

Value save(const wchar_t *key, const wchar_t *name)
{
    Value value;
    value.key = key;
    value.name = name;
    DWORD size = 0;
    // The first call only asks for the size; when it fails, the value counts as missing and
    // restore() will delete it.
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return value;
    value.data.resize(size);
    value.existed = RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &value.type, value.data.data(), &size)
                    == ERROR_SUCCESS;
    // Shrinks the buffer to the size the second call reports, which can be smaller than the first.
    value.data.resize(size);
    return value;
}

LSTATUS write(const wchar_t *key, const wchar_t *name, DWORD type, const void *data, DWORD size)
{
    return RegSetKeyValueW(HKEY_CURRENT_USER, key, name, type, data, size);
}

void restore(const Value &value)
{
    if (value.existed)
        write(value.key, value.name, value.type, value.data.data(), DWORD(value.data.size()));
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, value.key, value.name);
}

// The connection settings that WinINet writes and WinHTTP reads: a header
// (version 0x46, a counter, the flags "direct" and "proxy"), the proxy and
// the bypass list as counted strings, and no configuration script.
std::vector<BYTE> connectionSettings(const QByteArray &proxy)
{
    std::vector<BYTE> blob;
    // Appends the four bytes of a DWORD in the machine's byte order.
    const auto put = [&blob](DWORD number) {
        const BYTE *bytes = reinterpret_cast<const BYTE *>(&number);
        blob.insert(blob.end(), bytes, bytes + sizeof(number));
    };
    put(0x46);
    put(1);
    put(0x1 | 0x2);
    put(DWORD(proxy.size()));
    blob.insert(blob.end(), proxy.constData(), proxy.constData() + proxy.size());
    put(0);
    put(0);
    blob.resize(blob.size() + 32, 0);
    return blob;
}

} // namespace

struct SystemProxy::Saved
{
    std::vector<Value> values;
};

SystemProxy::SystemProxy(const QString &proxy, const QString &)
    : m_saved(std::make_unique<Saved>())
{
    m_saved->values = {save(settingsKey, L"ProxyEnable"), save(settingsKey, L"ProxyServer"),
                       save(connectionsKey, L"DefaultConnectionSettings")};
    const DWORD enabled = 1;
    const std::wstring server = proxy.toStdWString();
    const std::vector<BYTE> settings = connectionSettings(proxy.toLatin1());
    LSTATUS status = write(settingsKey, L"ProxyEnable", REG_DWORD, &enabled, sizeof(enabled));
    if (status == ERROR_SUCCESS)
        status = write(settingsKey, L"ProxyServer", REG_SZ, server.c_str(), DWORD((server.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS)
        status = write(connectionsKey, L"DefaultConnectionSettings", REG_BINARY, settings.data(), DWORD(settings.size()));
    if (status != ERROR_SUCCESS)
        m_problem = qt_error_string(int(status));
}

SystemProxy::~SystemProxy()
{
    for (const Value &value : m_saved->values)
        restore(value);
}
