#ifndef DRIVERPROPERTY_H
#define DRIVERPROPERTY_H

#include "driverproperty_p.h"
#include "payloadcodec.h"

template<typename>
class RecordMirror;

// A property of type T that can be read from and written to the module.
// Its value is what the module last answered to the read command, or what
// setLocal stored; sentValue is what was last sent through it.
template<typename T>
class DriverProperty : protected DriverProperty_p
{
    // Mirrors records and their fields byte for byte, padding included.
    template<typename>
    friend class RecordMirror;

public:
    DriverProperty(AbstractDriver *driver, quint8 readCommand, quint8 writeCommand)
        : DriverProperty_p(driver, readCommand, writeCommand)
    {}

    using DriverProperty_p::readHandlers;
    using DriverProperty_p::writeHandlers;

    // The answer is applied whenever it arrives, and the read handlers run.
    virtual void readAsync() { send(readCommand(), QByteArray()); }

    // On failure the value held before the request is returned.
    virtual T readSync(bool *ok, const int &tries)
    {
        return PayloadCodec<T>::fromBytes(request(readCommand(), QByteArray(), ok, tries));
    }

    // A read whose value is this request's answer or nothing. Any message
    // from the module's address ends a wait; when another one ended it (the
    // answer to a request further up the stack), or none came, the value is
    // left empty and ok is false, instead of an earlier answer passing for
    // this one's.
    T readFresh(bool *ok, const int &tries)
    {
        bool answered = false;
        const QByteArray answer = requestRead(QByteArray(), &answered, tries);
        if (ok)
            *ok = answered && !answer.isEmpty();
        return PayloadCodec<T>::fromBytes(answer);
    }

    // Stores a value without telling the module and without running handlers.
    virtual void setLocal(const T &value) { setRawValue(PayloadCodec<T>::toBytes(value)); }

    virtual T value() const { return PayloadCodec<T>::fromBytes(rawValue()); }

    virtual void writeAsync(const T &value)
    {
        send(writeCommand(), PayloadCodec<T>::toBytes(value));
    }

    // The answer confirms receipt only: value keeps what was last read, and
    // the written value is available from sentValue.
    virtual void writeSync(const T &value, bool *ok, const int &tries)
    {
        request(writeCommand(), PayloadCodec<T>::toBytes(value), ok, tries);
    }

    virtual T sentValue() const { return PayloadCodec<T>::fromBytes(rawSent()); }
};

#endif // DRIVERPROPERTY_H
