// ==UserScript==
// @name choice spoilers
// ==/UserScript==
var other = {
	9:["not","this table"],
};
var advOptions = {
	2:["Denim Axes Examined","Gain a rubber axe","Gain nothing"],
	0123:["Choice with leading zeros","Option one","Option two"],
	4:["One string only"],
	5:[],
	6: ["blank after the colon","x"],
	7:['single quotes','x'],
	8:["Escaped \"quote\" and back\\slash","a\\tb"],
	10:["first","second"], 11:["third","fourth"],
	12:["Last entry without comma","y"]
};
	13:["after the table","z"],
