// The two toolbar pictures of the compose window, drawn in code (16 x 15).
#pragma once
#include <QIcon>

QIcon composer_send_icon();
QIcon composer_clear_icon();
