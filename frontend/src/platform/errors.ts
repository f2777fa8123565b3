/** Thrown by `redirect` after the location has been replaced; renders nothing. */
export class DesktopRedirectError extends Error {
  readonly target: string;
  constructor(target: string) {
    super(`redirect: ${target}`);
    this.name = "DesktopRedirectError";
    this.target = target;
  }
}

/** Thrown by `notFound`; the route shows the not-found view. */
export class DesktopNotFoundError extends Error {
  constructor() {
    super("not found");
    this.name = "DesktopNotFoundError";
  }
}
