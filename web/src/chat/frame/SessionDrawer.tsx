// The chat list on the left: search, new chat, the chats in date groups with rename and delete,
// and the footer with the to-do list and the settings.
import { Box, Button, Drawer, IconButton, InputBase, List, ListItemButton, ListSubheader, Tooltip, Typography } from "@mui/material";
import { useDeferredValue, useMemo, useState } from "react";
import { CloseIcon, CollapseIcon, DeleteIcon, ExpandIcon, NewChatIcon, RenameIcon, SearchIcon, SettingsIcon } from "../../look/chat_icons";
import { readableMuted } from "../../look/scheme_text";
import { defaultSessionTitle } from "../store/title";
import type { SessionView } from "../store/views";
import { groupSessions } from "./date_groups";

export const smallDrawerWidth = 300;
export const wideDrawerWidth = 320;

interface Props {
  sessions: SessionView[];
  // The chat list could not be read: it is unknown, not empty.
  unavailable: boolean;
  currentSessionUuid: string | undefined;
  small: boolean;
  open: boolean;
  collapsed: boolean;
  onClose(): void;
  onToggleCollapse(): void;
  onSelect(sessionUuid: string): void;
  onNewChat(): void;
  onRename(session: SessionView): void;
  onDelete(sessionUuid: string): void;
  // Entries the features add to the footer, above "Settings".
  footerEntries: { id: string; label: string; icon?: React.ComponentType; select(): void }[];
  onOpenSettings(): void;
  onSearchChange(searching: boolean): void;
}

function Entry({ session, current, onSelect, onRename, onDelete }: { session: SessionView; current: boolean; onSelect(): void; onRename(): void; onDelete(): void }) {
  const title = session.title.trim() || defaultSessionTitle;
  return (
    <Box
      component="li"
      data-session-id={session.sessionUuid}
      sx={{ position: "relative", listStyle: "none", "&:hover .entry-actions, &:focus-within .entry-actions": { opacity: 1 } }}
    >
      <Tooltip title={title} placement="right" enterDelay={600}>
        <ListItemButton selected={current} aria-current={current ? "page" : undefined} onClick={onSelect} sx={{ borderRadius: 2, pr: 9, py: 0.75 }}>
          <Typography variant="body2" noWrap>{title}</Typography>
        </ListItemButton>
      </Tooltip>
      <Box className="entry-actions" sx={{ position: "absolute", right: 4, top: "50%", transform: "translateY(-50%)", display: "flex", opacity: 0, transition: "opacity 120ms" }}>
        <IconButton size="small" aria-label="Rename chat" onClick={onRename}>
          <RenameIcon fontSize="inherit" />
        </IconButton>
        <IconButton size="small" aria-label="Delete chat" onClick={onDelete}>
          <DeleteIcon fontSize="inherit" />
        </IconButton>
      </Box>
    </Box>
  );
}

export function SessionDrawer(props: Props) {
  const { sessions, currentSessionUuid, small, open, collapsed } = props;
  const [searching, setSearching] = useState(false);
  const [query, setQuery] = useState("");
  const deferredQuery = useDeferredValue(query);
  const groups = useMemo(() => groupSessions(sessions, deferredQuery, new Date()), [sessions, deferredQuery]);
  const setSearch = (on: boolean) => {
    setSearching(on);
    if (!on) setQuery("");
    props.onSearchChange(on);
  };
  const collapseButton = !small && (
    <IconButton aria-label={collapsed ? "Expand drawer" : "Collapse drawer"} onClick={props.onToggleCollapse}>
      {collapsed ? <ExpandIcon /> : <CollapseIcon />}
    </IconButton>
  );
  const width = small ? smallDrawerWidth : collapsed ? 0 : wideDrawerWidth;
  const content = (
    <Box component="nav" aria-label="Chats" sx={{ width: small ? smallDrawerWidth : wideDrawerWidth, height: "100%", display: "flex", flexDirection: "column" }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, p: 1.5 }}>
        {searching ? (
          <>
            <InputBase
              autoFocus
              placeholder="Search chats"
              inputProps={{ "aria-label": "Search chats" }}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== "Escape" || e.nativeEvent.isComposing) return;
                // On small screens the drawer would close on the same key.
                e.stopPropagation();
                setSearch(false);
              }}
              sx={{ flex: 1, px: 1.5, py: 0.5, borderRadius: 2, border: 1, borderColor: "divider" }}
            />
            <IconButton aria-label="Close search" onClick={() => setSearch(false)}>
              <CloseIcon />
            </IconButton>
          </>
        ) : (
          <>
            <Button variant="outlined" color="inherit" startIcon={<SearchIcon />} onClick={() => setSearch(true)} sx={{ flex: 1, justifyContent: "flex-start", borderColor: "divider", textTransform: "none" }}>
              Search
            </Button>
            <Tooltip title="New Chat">
              <IconButton aria-label="New Chat" onClick={props.onNewChat}>
                <NewChatIcon />
              </IconButton>
            </Tooltip>
          </>
        )}
        {collapseButton}
      </Box>
      <Box sx={{ flex: 1, overflowY: "auto", px: 1 }}>
        {props.unavailable && (
          <Typography variant="body2" role="status" sx={(theme) => ({ ...readableMuted(theme), px: 2, py: 1 })}>
            Chat unavailable
          </Typography>
        )}
        {searching && !props.unavailable && deferredQuery.trim() !== "" && groups.length === 0 && (
          <Typography variant="body2" role="status" sx={(theme) => ({ ...readableMuted(theme), px: 2, py: 1 })}>
            No chats found
          </Typography>
        )}
        {groups.map((group) => (
          <List key={group.name} dense aria-labelledby={`group-${group.name}`} subheader={<ListSubheader id={`group-${group.name}`} disableSticky sx={{ bgcolor: "transparent", fontSize: 12, letterSpacing: 0.5, lineHeight: "32px", color: "text.primary", fontWeight: 600 }}>{group.name}</ListSubheader>}>
            {group.sessions.map((s) => (
              <Entry
                key={s.sessionUuid}
                session={s}
                current={s.sessionUuid === currentSessionUuid}
                onSelect={() => props.onSelect(s.sessionUuid)}
                onRename={() => props.onRename(s)}
                onDelete={() => props.onDelete(s.sessionUuid)}
              />
            ))}
          </List>
        ))}
      </Box>
      {!collapsed && (
        <Box sx={{ borderTop: 1, borderColor: "divider", p: 1, display: "flex", flexDirection: "column" }}>
          {props.footerEntries.map(({ id, label, icon: Icon, select }) => (
            <Button key={id} variant="text" color="inherit" startIcon={Icon && <Icon />} onClick={select} sx={{ justifyContent: "flex-start", textTransform: "none" }}>
              {label}
            </Button>
          ))}
          <Button variant="text" color="inherit" startIcon={<SettingsIcon />} onClick={props.onOpenSettings} sx={{ justifyContent: "flex-start", textTransform: "none" }}>
            Settings
          </Button>
        </Box>
      )}
    </Box>
  );
  if (small) {
    return (
      <Drawer variant="temporary" open={open} onClose={props.onClose} ModalProps={{ keepMounted: true }} slotProps={{ paper: { sx: { width: smallDrawerWidth } } }}>
        {content}
      </Drawer>
    );
  }
  return (
    <Drawer
      variant="permanent"
      inert={collapsed}
      sx={{ width, flexShrink: 0, transition: "width 200ms", "& .MuiDrawer-paper": { position: "relative", width, overflowX: "hidden", transition: "width 200ms", pointerEvents: collapsed ? "none" : "auto", borderColor: collapsed ? "transparent" : "divider" } }}
    >
      {content}
    </Drawer>
  );
}
