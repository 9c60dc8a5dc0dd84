/*
 * Hashes buffers with MD5; an empty buffer yields an empty result, not MD5's digest of no bytes.
 */
#include "Firmware/Checksum.h"

#include <QCryptographicHash>

QByteArray MD5(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

QString MD5String(const QByteArray &data)
{
    return QString::fromLatin1(MD5(data).toHex());
}
