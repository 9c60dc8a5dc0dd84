#pragma once
// MD5 digests of byte buffers, as the firmware manifest writes them.

#include <QByteArray>
#include <QString>

// The 16-byte MD5 digest of the whole buffer; empty for a buffer without bytes.
QByteArray MD5(const QByteArray &data);
// The digest as 32 lower-case hexadecimal digits; empty when there is no digest.
QString MD5String(const QByteArray &data);
