// Conversions between Qt's UTF-16 strings and the engine's UTF-8 strings and
// file-system paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

namespace kestrovan::app {

inline QString qs(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline std::filesystem::path to_path(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(utf8(text));
#endif
}

inline QString path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return qs(path.string());
#endif
}

// A path as the engine's UTF-8 text.
inline std::string path_utf8(const std::filesystem::path& path) { return utf8(path_text(path)); }

}  // namespace kestrovan::app
