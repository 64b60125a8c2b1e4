// The to-do panel and the to-do actions of replies.
import { TodoIcon } from "../../look/chat_icons";
import type { ChatFeature } from "../frame/feature_registry";
import { TodoPanelView } from "./TodoPanelView";
import { TodoReplyActions } from "./TodoReplyActions";
import { bindTodoPage, todoPanelOpen, todoTurns } from "./todo_page";
import { readOptionalToolTurn } from "./todo_views";

export const todoFeature: ChatFeature = {
  id: "todo",
  drawerEntries: [{ id: "todo", label: "To Do", order: 90, icon: TodoIcon, shown: (p) => p.inShell, select: () => todoPanelOpen.set(true) }],
  views: [TodoPanelView],
  replyActions: [TodoReplyActions],
  retryGate: { subscribe: todoTurns.subscribe, allowsRetry: todoTurns.allowsRetry },
  // A turn starts only once a running confirm or undo has settled.
  beforeTurn: () => todoTurns.whenIdle(),
  // The reply's tool turn shows at once; the statuses are then fetched again.
  afterReply: (reply) => {
    const status = readOptionalToolTurn(reply.toolTurn);
    if (status) void todoTurns.recordReply(reply.sessionUuid, reply.message.messageUuid, status);
  },
  start: bindTodoPage,
};
