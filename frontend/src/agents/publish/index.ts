export { Publisher, holderId, type PublisherDeps, type PublishInput, type Published, type TurnHooks, type ClientRunner } from "./publisher";
export { PublishedTurn, type AskResult, type ControlAnswer, type ConversationHooks, type Outcome, type Settled, type TurnSpec } from "./turn";
export { QuestionBoard, answerRow, answersTooLong, type Card } from "./cards";
export { ReplyMirror, isFinishedPart } from "./mirror";
export { publishRun, type PublishedRun } from "./subagentRun";
export { readMessages, readTurn, readQueue, readPartial, withPartial, withTail, viewStatus, type CurrentTurn, type ViewStatus } from "./read";
export { PATIENCE, failureKey, retryDelay } from "./failures";
export { PUBLISH_TEXTS, PUBLISH_LIMITS, TURN_FUNCTIONS } from "./texts";
