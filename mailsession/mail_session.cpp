#include "mailsession/mail_session.h"

MailSession::MailSession(MivoMenuWindow* owner, const char* mailbox_name)
    : window(owner), construction_name_(mailbox_name ? mailbox_name : "") {}

MailSession::~MailSession() = default;
