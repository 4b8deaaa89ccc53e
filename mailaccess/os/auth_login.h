// The "LOGIN" authenticator: user name and password, each sent after a challenge.
#pragma once
#include "mailaccess/core/mail.h"

// Asks the application for user and password (mm_getlogin); an empty
// password gives up without sending anything. 1 when both were sent.
int login_authenticator_client(authchallenge_t challenger, authrespond_t responder, NETWORK_NAME* mb,
                               MAIL_STREAM* stream, long attempts_left);
// The program serves no logins: asks for both and refuses (null).
char* login_authenticator_server(authresponse_t responder);

// The record the application registers with mail_register_authenticator.
extern AUTH_MECHANISM auth_login;
