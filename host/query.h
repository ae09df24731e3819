#pragma once
// TADOIBQuery: a query on the host's own database connection (dtmDBGeral) with one SQL text per dialect.
// Opening it runs the text of the connection's dialect and loads the rows into the record set it is.

#include "host/recordset.h"

#include <QSqlDatabase>
#include <QStringList>

namespace vnd {
// Opens (or reopens) the host's database connection from a URL: "sqlite:FILE" or
// "postgresql://user:password@host:port/database". Exception naming the URL when it fails.
// On PostgreSQL the functions the generic texts use (INSTR) are created when missing.
void OpenHostDatabase(const QString &url);
QSqlDatabase HostDatabase();
// Name of the Qt connection behind dtmDBGeral.
inline const char *kHostConnection = "dtmDBGeral";
// Opens a named Qt connection from a URL (shared by the host and the server's storage).
QSqlDatabase OpenDatabaseUrl(const QString &url, const QString &connectionName);
} // namespace vnd

class TADOIBQuery : public TClientDataSet
{
    Q_OBJECT
public:
    explicit TADOIBQuery(QObject *parent = nullptr);

    QStringList SQL;
    QStringList SQL_ORACLE;
    QStringList SQL_MSSQL;
    QStringList SQL_IB;

    // Parameter by name (without the colon); the value is bound on Open. Unknown names are an Exception.
    class Param
    {
    public:
        Param(TADOIBQuery *q, const QString &name) : m_q(q), m_name(name) {}
        void SetValue(const QVariant &v);
        void SetAsString(const QString &v) { SetValue(v); }
        void SetAsDateTime(const QDateTime &v) { SetValue(v); }
        QVariant Value() const;

    private:
        TADOIBQuery *m_q;
        QString m_name;
    };
    Param ParamByName(const QString &name);
    // Parameter names of the dialect's text, in order of first use.
    QStringList ParamNames() const;

    // Runs the text and loads its rows. Persistent field definitions, when given, shape the rows;
    // otherwise the result columns do.
    void Open();
    // The text that runs on the connection's dialect.
    QString DialectText() const;

private:
    QHash<QString, QVariant> m_params;
};
