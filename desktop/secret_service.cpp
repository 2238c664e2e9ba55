/*
 * Builds Secret Service D-Bus method calls and reads their replies, but never sends anything
 * itself. The search and alias requests go to the service's fixed name and object path. The
 * readers give "nothing" for any reply that is not a method reply of the expected shape. The D-Bus
 * types for the attribute map and the list of object paths are registered once, lazily, before a
 * search request or its reply is handled. The connection-dropping helper looks up a libsecret
 * function at run time rather than linking to it.
 */
#include "desktop/secret_service.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QLibrary>
#include <QMap>
#include <QVariant>

#include "settings/password_keyring.h"

namespace moltbell {

namespace {

using Attributes = QMap<QString, QString>;

QDBusMessage ServiceCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                          QStringLiteral("/org/freedesktop/secrets"),
                                          QStringLiteral("org.freedesktop.Secret.Service"), method);
}

void RegisterTypes() {
    // A function-local static runs the registration once per process, thread-safely under C++11
    // static initialisation; QVariant::fromValue and qdbus_cast of these types need it first.
    static const bool registered = [] {
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    (void)registered;
}

}  // namespace

QString KeyringServiceName() {
    return QString::fromLatin1(kKeyringService.data(), qsizetype(kKeyringService.size()));
}

QString KeyringKeyText(const std::string& key) {
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

QDBusMessage SecretSearchCall(const std::string& key) {
    RegisterTypes();
    QDBusMessage search = ServiceCall(QStringLiteral("SearchItems"));
    // The attributes qtkeychain gives its entries.
    Attributes attributes;
    // An item is found only when it carries both attributes with these values, the same ones
    // qtkeychain stores.
    attributes.insert(QStringLiteral("user"), KeyringKeyText(key));
    attributes.insert(QStringLiteral("server"), KeyringServiceName());
    search << QVariant::fromValue(attributes);
    return search;
}

std::optional<SecretSearchResult> ReadSecretSearch(const QDBusMessage& reply) {
    RegisterTypes();
    // SearchItems answers with two arrays of object paths, unlocked first and locked second; an
    // error reply or any other argument count gives nullopt.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return std::nullopt;
    SecretSearchResult found;
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)))
        found.unlocked.push_back(path.path());
    // Only whether some locked entry exists is kept, not its paths.
    found.locked = !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty();
    return found;
}

QDBusMessage DefaultCollectionCall() {
    QDBusMessage alias = ServiceCall(QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    return alias;
}

// An error reply, a reply of another arity, or the path "/" all count as no collection.
bool HasDefaultCollection(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
           qdbus_cast<QDBusObjectPath>(reply.arguments().at(0)).path() != QStringLiteral("/");
}

void ForgetKeyringConnection() {
    using Disconnect = void (*)();
    // Resolved once per process: a missing library or symbol leaves null, and the call is then
    // skipped every time.
    static const auto disconnect = reinterpret_cast<Disconnect>(
        QLibrary::resolve(QStringLiteral("secret-1"), 0, "secret_service_disconnect"));
    if (disconnect != nullptr) disconnect();
}

}  // namespace moltbell
