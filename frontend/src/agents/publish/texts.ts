export const PUBLISH_TEXTS = {
  lostContact: "Zentrova lost contact with this computer.",
  couldNotStart: "The run could not start.",
  stoppedBeforeAnswer: "The turn was stopped before the user answered.",
  noLongerWaiting: "This question is no longer waiting for an answer.",
  couldNotSend: "Could not send the answer.",
  tooLong: "The answers are too long. Shorten them and send them again.",
  stopped: "The turn was stopped.",
  mirrorLog: "[publish] could not mirror the turn",
  forwardLog: "[publish] could not forward the answer",
} as const;

/** The cloud functions a published turn calls. */
export const TURN_FUNCTIONS = {
  send: "turns:send",
  history: "turns:getHistory",
  stream: "turns:stream",
  beat: "turns:beat",
  settle: "turns:settle",
  byHolder: "turns:getManyByHolder",
  stops: "turns:getStops",
  planWait: "turns:planWait",
  getWait: "turns:getWait",
  endWait: "turns:endWait",
  unheard: "notifications:getUnheard",
  answer: "questions:answer",
  open: "questions:getManyOpen",
  seen: "questions:seen",
  messages: "messages:getMany",
  byAgent: "turns:getByAgent",
  partials: "partials:get",
  queues: "queues:getMany",
} as const;

export const PUBLISH_LIMITS = {
  writeMs: 1_500,
  heartbeatMs: 60_000,
  quietAfterWriteMs: 30_000,
  limitBeatMs: 120_000,
  sealAboveChars: 65_536,
  sealLeadBytes: 32_768,
  amendBytes: 917_504,
  answers: 4,
  answerChars: 16_384,
  stopWatch: 64,
  holdRetryMs: 1_000,
  pageSize: 16,
} as const;
