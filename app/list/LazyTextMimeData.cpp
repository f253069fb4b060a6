/*
 * Offers plain text as its single format and calls the stored function anew at each retrieval,
 * keeping no copy of the result.
 */
#include "LazyTextMimeData.h"

namespace {

const QString kPlainText = QStringLiteral("text/plain");

}  // namespace

bool TLazyTextMimeData::hasFormat(const QString &mimeType) const
{
    return mimeType == kPlainText;
}

QStringList TLazyTextMimeData::formats() const
{
    return {kPlainText};
}

QVariant TLazyTextMimeData::retrieveData(const QString &mimeType, QMetaType /*type*/) const
{
    if (mimeType != kPlainText) {
        return {};
    }
    return text_();
}
