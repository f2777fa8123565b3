window.fileScriptRan = true;
try {
  window.evalRan = eval("1 + 1") === 2;
} catch (e) {
  window.evalRan = false;
}
