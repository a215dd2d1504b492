// The sign-in code the browser mock accepts. Kept apart from the mock so the
// main page can show it as a hint without loading the mock itself.
export const MOCK_CODE = "424242";
