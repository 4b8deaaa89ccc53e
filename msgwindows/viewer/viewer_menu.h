// The viewer's menu bar and toolbar: ids, texts and order.
#pragma once

class ViewMsgWindow;

// Builds the menus (File, Edit, View, Compose, Attachments) and the toolbar
// (Previous, Next, Delete, Undelete, Reply) of a viewer from its actions.
void build_viewer_menus(ViewMsgWindow* viewer);
void build_viewer_toolbar(ViewMsgWindow* viewer);
