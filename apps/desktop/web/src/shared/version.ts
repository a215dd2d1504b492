// The application's version, taken from the pages' package.json when they are
// built (only this field ends up in the bundle).
export { version as APP_VERSION } from "../../package.json";
