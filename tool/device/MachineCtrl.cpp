#include "device/MachineCtrl.h"

MachineCtrl::MachineCtrl(MainCtrl* owner, QObject* parent) : QObject(parent), m_owner(owner) {}

void MachineCtrl::setAddress(const QString& address)
{
    m_address = address;
}

void MachineCtrl::setPassword(const QString& password)
{
    m_password = password;
}

QString MachineCtrl::address() const
{
    return m_address;
}

QString MachineCtrl::password() const
{
    return m_password;
}

QSharedPointer<QWidget> MachineCtrl::page() const
{
    return m_page;
}

void MachineCtrl::start()
{
    // The page sits in the main window's tab widget; deleting it later, once
    // control is back in the event loop, takes its tab away.
    m_page = QSharedPointer<QWidget>(new QWidget, &QObject::deleteLater);
}

void MachineCtrl::onUpdateFromInternet() {}

void MachineCtrl::onUpdateFromPackages() {}
