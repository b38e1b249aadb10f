// ==UserScript==
// @name pulverize groups
// ==/UserScript==
var worthless = build({1:1, 2:1, 3:10,
  44:1, 5:2});
var groupList = build({
  100:[0], 101:[1,2], 102:[1],
  103: [0], 104:[3,1],
  007:[02], 101:[1]
});
var groupNames = ["Twinkly", "Worthless", "Hot", "Unused"];
