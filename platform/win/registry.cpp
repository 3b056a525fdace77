/*
 * Checks for, reads, writes and deletes registry keys and string values in one of two hives,
 * converting names and data between UTF-8 and UTF-16. When the caller passes an error string,
 * failures are reported in it as the system's message text. An absent key or value gives false or
 * nullopt, and deleting a key that is already gone counts as success.
 */
#include "platform/registry.h"

#include "platform/win/wide.h"

namespace kestrovan::platform {

namespace {
// Any hive other than LOCAL_MACHINE maps to HKEY_CURRENT_USER.
HKEY root_of(RegistryHive hive) { return hive == RegistryHive::LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
}  // namespace

bool registry_available() { return true; }

bool registry_key_exists(RegistryHive hive, std::string_view key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root_of(hive), win::widen(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

std::optional<std::string> registry_read_string(RegistryHive hive, std::string_view key, std::string_view value_name) {
    const std::wstring wkey = win::widen(key);
    const std::wstring wname = win::widen(value_name);
    // An empty value name reads the key's default value.
    const wchar_t* name = wname.empty() ? nullptr : wname.c_str();
    // Accepts REG_SZ and REG_EXPAND_SZ; RRF_NOEXPAND returns expandable strings with their
    // variable references left in place.
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD bytes = 0;
    LONG rc = RegGetValueW(root_of(hive), wkey.c_str(), name, flags, nullptr, nullptr, &bytes);
    // A missing key or value, a wrong type or zero-size data all give nullopt.
    if (rc != ERROR_SUCCESS || bytes == 0) return std::nullopt;
    // One extra wchar leaves room for a terminator, and the final resize cuts at the first null.
    // For example, 12 bytes of "abcde" plus a null gives a 7-wchar buffer trimmed to 5.
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    rc = RegGetValueW(root_of(hive), wkey.c_str(), name, flags, nullptr, buf.data(), &bytes);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return win::narrow(buf);
}

bool registry_write_default_string(RegistryHive hive, std::string_view key, std::string_view value,
                                   std::string* error) {
    HKEY handle = nullptr;
    // Creates the key and any missing parents, or opens it if it already exists.
    LONG rc = RegCreateKeyExW(root_of(hive), win::widen(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                              nullptr);
    if (rc == ERROR_SUCCESS) {
        const std::wstring wvalue = win::widen(value);
        // The size counts the terminating null, which REG_SZ data includes.
        rc = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(wvalue.c_str()),
                            static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
    if (rc != ERROR_SUCCESS && error) *error = win::error_text(static_cast<DWORD>(rc));
    return rc == ERROR_SUCCESS;
}

// Succeeds only when both steps succeed or find the key already gone; otherwise the failing step's
// code goes into error.
bool registry_delete_key(RegistryHive hive, std::string_view key, std::string* error) {
    const LONG rc = RegDeleteTreeW(root_of(hive), win::widen(key).c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
        // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyW.
        const LONG gone = RegDeleteKeyW(root_of(hive), win::widen(key).c_str());
        if (gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND) return true;
        if (error) *error = win::error_text(static_cast<DWORD>(gone));
        return false;
    }
    if (error) *error = win::error_text(static_cast<DWORD>(rc));
    return false;
}

}  // namespace kestrovan::platform
