/*
 * Supplies the help page as one raw string literal, so the HTML needs no C++ escaping beyond its
 * own entities, and the returned pointer stays valid for the whole run.
 */
#include "resources/mailbox_window_help.h"

// The ids "contents" and "search" on the two h1 headings are the targets of help_contents_anchor
// and help_search_anchor, so renaming either id leaves that anchor pointing nowhere. Each index
// link points at an h2 id of the contents part. A new topic therefore needs both an h2 with an id
// and a link that names it.
const char* mailbox_window_help_html() {
  return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Mivo Help</title></head>
<body>
<h1 id="contents">Mivo: contents</h1>
<ul>
<li><a href="#mailbox">The mailbox window</a></li>
<li><a href="#reading">Reading mail</a></li>
<li><a href="#views">Views</a></li>
<li><a href="#offline">Working offline</a></li>
<li><a href="#settings">Settings</a></li>
</ul>
<h2 id="mailbox">The mailbox window</h2>
<p>Each mailbox window shows one mailbox: the toolbar at the top, one line per
message in the list, and the status line with the progress gauge at the bottom.
The window checks for new mail every few minutes ("Interval" in the settings)
and on File &gt; Check for New Mail.</p>
<h2 id="reading">Reading mail</h2>
<p>Double-click a message to read it. Previous and Next step through the list;
Delete marks the selected messages deleted and Undelete clears the mark.
File &gt; Remove Deleted Mail removes the deleted messages from the mailbox.</p>
<h2 id="views">Views</h2>
<p>The View menu lists all, new, unread, deleted, undeleted, answered, cached
or today's messages. Search finds messages by an expression; Show Views keeps
searches you use often.</p>
<h2 id="offline">Working offline</h2>
<p>Checkpoint Cache keeps the messages fetched so far on disk. When the
connection is lost, or after Disconnect, your changes are recorded and played
back on Connect. Remove Cache drops the stored cache of the mailbox.</p>
<h2 id="settings">Settings</h2>
<p>Edit &gt; Properties changes the server, the mailbox and the other settings.
Edit &gt; Fonts &gt; Change Fonts chooses the font of the message list.</p>
<h1 id="search">Index</h1>
<ul>
<li><a href="#offline">Cache</a>, <a href="#offline">Connect</a>, <a href="#offline">Disconnect</a></li>
<li><a href="#reading">Delete</a>, <a href="#reading">Undelete</a>, <a href="#reading">Remove Deleted Mail</a></li>
<li><a href="#mailbox">New mail</a>, <a href="#mailbox">Status line</a></li>
<li><a href="#views">Search</a>, <a href="#views">Views</a></li>
<li><a href="#settings">Fonts</a>, <a href="#settings">Properties</a></li>
</ul>
</body></html>
)";
}
