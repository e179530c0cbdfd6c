#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class MainCtrl;

// The controller of one device: its tab page and, later, its remote shell.
class MachineCtrl : public QObject
{
    Q_OBJECT
public:
    MachineCtrl(MainCtrl* owner, QObject* parent);

    void setAddress(const QString& address);
    void setPassword(const QString& password);
    QString address() const;
    QString password() const;
    QSharedPointer<QWidget> page() const;

    // Creates the device's tab page.
    void start();

public slots:
    void onUpdateFromInternet();
    void onUpdateFromPackages();

signals:
    void onRequestUpdateFromPackages();
    void restart();

private:
    MainCtrl* m_owner;
    QString m_address;
    QString m_password;
    QSharedPointer<QWidget> m_page;
};
