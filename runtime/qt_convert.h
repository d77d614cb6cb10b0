// Texts and colours at the Qt boundary: every text of the system is UTF-8, every colour 0x00BBGGRR.
#pragma once

#include <QColor>
#include <QString>
#include <string>
#include <string_view>

#include "runtime/core/cwnd.h"

namespace runtime {

inline QString ToQt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string FromQt(const QString& text) { return text.toStdString(); }
inline QColor ToQColor(Rgb c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace runtime
