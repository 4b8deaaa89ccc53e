// The header lines a message is shown and printed with when full headers are off.
#pragma once

struct STRING_LIST;

// The application's abbreviated header list, or "Date", "From", "Subject",
// "To", "Cc" when it has none; never null, never freed by the caller.
STRING_LIST* abbreviated_header_names();
