// A failure as the pages show it. The host's texts are written for its log:
// a failed request names its method and path or address, its status and the
// start of the answer's body. People get what happened in words instead; a
// text without such parts is shown as it stands.
import { errorText } from "../bridge/ipc";
import { t } from "./locale";

const REQUEST = /^(GET|HEAD|POST|PUT|PATCH|DELETE) \S+/;
// "…: http 404: body", "…: http 500", "…: HTTP status 404"
const STATUS = /(?:^|: )http (?:status )?(\d{3})(?::|$)/i;
const ADDRESS = /\b[a-z][a-z0-9+.-]*:\/\/\S+/i;
const JSON_BODY = /[{[]\s*"/;

/** The text of a failure for people: no addresses, request paths or bodies. */
export function failureText(text: string): string {
  const status = STATUS.exec(text)?.[1];
  if (status !== undefined) {
    const code = Number(status);
    if (code === 429) return t("errors.service.busy");
    return t(code >= 500 ? "errors.service.failed" : "errors.service.refused", { status });
  }
  const request = REQUEST.exec(text);
  // only a refused rate names the request alone; anything after it is why the request got no answer
  if (request) return t(request[0] === text ? "errors.service.busy" : "errors.service.unreachable");
  if (ADDRESS.test(text) || JSON_BODY.test(text)) return t("errors.service.other");
  return text;
}

/** `failureText` of any rejection. */
export function failureMessage(err: unknown): string {
  return failureText(errorText(err));
}
