#pragma once

#include <QTextCodec>

// Code page 437 as a text codec, for writing packages as old zip tools do:
// the updater's own decoder read backwards. Qt has no such codec without
// ICU, which the Windows build lacks. Create it with new; Qt owns it.
class CodePage437Codec : public QTextCodec
{
public:
    QByteArray name() const override;
    int mibEnum() const override;

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override;
    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *state) const override;
};
