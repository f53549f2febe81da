console.log("a \"quoted\" ??= path\\n");
